// Counter with reset
module counter #(parameter int WIDTH = 8) (
  input  logic clk, rst,
  output logic [WIDTH-1:0] count
);
  always_ff @(posedge clk) begin
    if (rst) count <= '0;
    else count <= count + 8'd1;
  end
  initial $display("counter %d", WIDTH);
endmodule
