% A simple object
:- object(counter).
    :- public(next/1).
    :- dynamic(value_/1).
    value_(0).
    next(N) :- retract(value_(N0)), N is N0 + 1, assertz(value_(N)).
    greeting("hello").
:- end_object.
