* Summarise the auto data
sysuse auto, clear
// keep heavy cars
keep if weight > 3000
generate ratio = price / mpg * 1.5
foreach v of varlist price mpg {
    summarize `v'
}
display "done"
