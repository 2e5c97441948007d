# Names of active users, upper-cased
def active: select(.active == true);
.users[]
| active
| {name: (.name | ascii_upcase), age: (.age // 0)}
| "\(.name) is \(.age)"
, (1.5 | floor)
