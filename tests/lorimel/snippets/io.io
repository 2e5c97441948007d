// Io prototypes
Account := Object clone do(
    balance := 0
    deposit := method(amount, balance = balance + amount; self)
)
acct := Account clone
acct deposit(42) deposit(1.5)
"balance: " print
acct balance println
if(acct balance > 10, "rich" println, nil)
