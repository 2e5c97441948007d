OPENQASM 3.0;
include "stdgates.inc";
// Bell pair
qubit[2] q;
bit[2] c;
h q[0];
cx q[0], q[1];
rz(pi / 2.5) q[1];
c = measure q;
if (c[0] == 1) x q[1];
