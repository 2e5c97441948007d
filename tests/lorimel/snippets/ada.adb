-- Print a greeting several times
with Ada.Text_IO; use Ada.Text_IO;

procedure Hello is
   Count : constant Integer := 3;
begin
   for I in 1 .. Count loop
      Put_Line ("Hello, ""Ada"" " & Integer'Image (I));
   end loop;
end Hello;
