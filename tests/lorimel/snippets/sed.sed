# Replace tabs and drop blank lines
s/\t/    /g
/^$/d
/^#/ {
  s/#/;/
  p
}
y/abc/xyz/
$a\
end of file
