# Sum the second column per key
BEGIN { FS = ","; OFS = "\t" }
/^#/ { next }
$2 ~ /^[0-9]+$/ {
    sum[$1] += $2
    count++
}
function fmt(n) {
    return sprintf("%.2f", n / 1000)
}
END {
    for (k in sum) print k, fmt(sum[k])
    printf "rows: %d\n", NR
}
