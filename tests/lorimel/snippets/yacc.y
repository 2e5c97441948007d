%{
#include <stdio.h>
/* calculator */
%}
%token NUMBER
%left '+' '-'
%%
expr : expr '+' expr { $$ = $1 + $3; }
     | NUMBER         { $$ = $1; }
     ;
%%
int main(void) { return yyparse(); }
