! Compute a sum in Fortran
program sum_squares
  implicit none
  integer :: i, total
  real(kind=8) :: x = 1.5d0
  total = 0
  do i = 1, 10
    if (mod(i, 2) == 0 .and. i > 2) total = total + i**2
  end do
  print *, "total = ", total, x
end program sum_squares
