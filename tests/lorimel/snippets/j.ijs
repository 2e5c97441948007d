NB. Mean of a list
mean =: +/ % #
data =: 3 1 4 1 5 9 2.5
mean data
echo 'mean is ', ": mean data
if. 0 < # data do. echo 'non-empty' end.
