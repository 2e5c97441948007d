MODULE Hello;
(* Print a greeting *)
FROM InOut IMPORT WriteString, WriteLn, WriteInt;
VAR i: INTEGER;
BEGIN
  FOR i := 1 TO 3 DO
    WriteString("Hello, Modula-2 ");
    WriteInt(i, 2); WriteLn
  END;
  IF TRUE THEN WriteString('done') END
END Hello.
