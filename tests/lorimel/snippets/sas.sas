/* Summarise sales */
data work.sales;
    set raw.sales;
    if amount > 100 then big = 1;
    else big = 0;
    label amount = "Sale amount";
run;
* another comment;
proc means data=work.sales mean max;
    var amount 2.5;
run;
