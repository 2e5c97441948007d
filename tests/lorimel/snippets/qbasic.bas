' Guess the number
RANDOMIZE TIMER
DIM secret AS INTEGER
secret = INT(RND * 100) + 1
DO
    INPUT "Guess"; guess%
    IF guess% < secret THEN PRINT "Higher"
    IF guess% > secret THEN PRINT "Lower"
LOOP UNTIL guess% = secret
PRINT "Right! "; 1.5
