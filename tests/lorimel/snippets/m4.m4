dnl Configure script fragment
AC_INIT([demo], [1.2])
define(`GREETING', `Hello, $1!')
GREETING(world)
# a shell comment
ifelse(eval(2 + 3), 5, `five', `other')
AC_OUTPUT
