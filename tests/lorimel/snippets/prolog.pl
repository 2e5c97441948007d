% Family relations
parent(tom, bob).
parent(bob, 'Ann Lee').
grandparent(X, Z) :- parent(X, Y), parent(Y, Z).
/* block comment */
count(N) :- N > 0, N1 is N - 1, count(N1).
?- grandparent(tom, Who), format("~w~n", [Who]), X = 1.5.
