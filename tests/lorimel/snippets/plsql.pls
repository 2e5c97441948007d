-- Raise salaries
DECLARE
  v_count PLS_INTEGER := 0;
BEGIN
  FOR r IN (SELECT id FROM emp WHERE dept = 'R&D') LOOP
    UPDATE emp SET sal = sal * 1.05 WHERE id = r.id;
    v_count := v_count + 1;
  END LOOP;
  DBMS_OUTPUT.PUT_LINE('updated ' || v_count);
EXCEPTION
  WHEN OTHERS THEN NULL;
END;
