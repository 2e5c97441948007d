       IDENTIFICATION DIVISION.
       PROGRAM-ID. HELLO.
      * A classic comment line
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COUNT PIC 9(3) VALUE 42.
       PROCEDURE DIVISION.
           DISPLAY "Hello, COBOL " WS-COUNT.
           STOP RUN.
