## Greeting page
<%inherit file="base.mako"/>
<%
    import os
    names = ["alice", "bob"]
%>
% for name in names:
  <p>Hello, ${name.title()}! ${len(name) * 2}</p>
% endfor
