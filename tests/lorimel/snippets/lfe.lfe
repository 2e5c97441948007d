;; Factorial in LFE
(defmodule fact
  (export (fact 1)))

(defun fact
  ((0) 1)
  ((n) (when (> n 0))
   (* n (fact (- n 1)))))
(io:format "~p~n" (list (fact 10)))
(let ((x 1.5)) 'done)
