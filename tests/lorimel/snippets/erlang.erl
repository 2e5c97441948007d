-module(counter).
-export([start/0, loop/1]).

%% Starts a counter process.
start() ->
    spawn(fun() -> loop(0) end).

loop(N) when is_integer(N) ->
    receive
        {inc, From} ->
            From ! {ok, N + 1},
            loop(N + 1);
        stop ->
            io:format("stopped at ~p~n", [N]),
            ok
    after 5000 ->
        loop(N)
    end.
