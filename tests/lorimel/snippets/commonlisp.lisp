;;; Common Lisp example
(defun square (x)
  "Return X squared."
  (* x x))

(defparameter *limit* 10)
#| a block comment |#
(loop for i from 1 to *limit*
      when (evenp i)
        do (format t "~a squared is ~a~%" i (square i)))
(print (list :key 'sym #\a 2.5 nil))
