#lang racket
;; Factorial in Racket
(define (fact n)
  (if (zero? n) 1 (* n (fact (- n 1)))))
#| block
   comment |#
(displayln (fact 10))
(define names '(alice bob))
(printf "~a ~a\n" "hello" #t 3.5)
