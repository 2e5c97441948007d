program Hello;
{ Classic Pascal greeting }
uses SysUtils;

var
  i: Integer;
begin
  (* loop a few times *)
  for i := 1 to 3 do
    WriteLn('Hello, it''s ', i, ' ', 2.5:0:1);
  // done
end.
