* Report listing flights
REPORT zflights.
DATA lv_count TYPE i VALUE 42.
" inline comment
SELECT * FROM sflight INTO TABLE @DATA(lt_flights) WHERE price > 100.
LOOP AT lt_flights INTO DATA(ls_flight).
  WRITE: / ls_flight-carrid, 'flight', lv_count.
ENDLOOP.
IF lv_count > 10.
  WRITE |Count: { lv_count }|.
ENDIF.
