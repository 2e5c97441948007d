% Hello in Mercury
:- module hello.
:- interface.
:- import_module io.
:- pred main(io::di, io::uo) is det.
:- implementation.
main(!IO) :-
    X = 42,
    io.write_string("Hello, Mercury\n", !IO),
    io.write_int(X, !IO).
