/* Greet several times */
parse arg name
if name = '' then name = "World"
do i = 1 to 3
  say 'Hello,' name i
end
total = 1.5 * 2
exit 0
