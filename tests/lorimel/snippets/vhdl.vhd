-- A D flip-flop
library ieee;
use ieee.std_logic_1164.all;

entity dff is
  port (clk, d : in std_logic; q : out std_logic);
end entity;

architecture rtl of dff is
begin
  process (clk) begin
    if rising_edge(clk) then q <= d; end if;
  end process;
  assert N > 8 report "ready" severity note;
end architecture;
