defmodule Greeter do
  @moduledoc """
  Greets people.
  """
  @default "world"

  # Public API
  def hello(name \\ @default) when is_binary(name) do
    name
    |> String.upcase()
    |> then(&"Hello, #{&1}!\n")
  end

  defp count(list), do: Enum.reduce(list, 0, fn _, acc -> acc + 1 end)
end

result = %{ok: true, ratio: 0.5, tags: ~w(a b c), atom: :done}
IO.puts(Greeter.hello("ada"))
