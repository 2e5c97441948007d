;; Factorial and friends
(define (factorial n)
  (if (<= n 1)
      1
      (* n (factorial (- n 1)))))

#| a block
   comment |#
(define greeting "hello, world")
(let loop ((i 0))
  (when (< i 3)
    (display (list i 'sym #t #\a 3.5))
    (newline)
    (loop (+ i 1))))
