grammar Expr;
// A tiny expression grammar
prog : stat+ EOF ;
stat : expr NEWLINE          # printExpr
     | ID '=' expr NEWLINE   # assign
     ;
expr : expr ('*'|'/') expr | INT | ID | '(' expr ')' ;
ID  : [a-zA-Z]+ ;
INT : [0-9]+ ;
WS  : [ \t]+ -> skip ;
