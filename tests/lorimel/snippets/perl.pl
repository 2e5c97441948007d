#!/usr/bin/perl
use strict;
use warnings;

# Count words in a file
my %count;
my $file = shift @ARGV // 'input.txt';
open(my $fh, '<', $file) or die "Cannot open $file: $!\n";
while (my $line = <$fh>) {
    chomp $line;
    next if $line =~ /^\s*#/;
    $count{lc $_}++ for split /\s+/, $line;
}
close $fh;

sub report {
    my ($n) = @_;
    printf "%-10s %d\n", $_, $count{$_} for sort keys %count;
    return scalar(keys %count) * 1.5;
}
report(10);
