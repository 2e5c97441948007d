**free
// Greet a customer
dcl-s name varchar(50) inz('Ada');
dcl-s count int(10) inz(3);
dcl-s i int(10);
for i = 1 to count;
  dsply ('Hello ' + %trim(name));
endfor;
if count > 2;
  *inlr = *on;
endif;
