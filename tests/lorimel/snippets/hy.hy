; Hy is a Lisp on Python
(import math)
(defn area [r]
  "Area of a circle."
  (* math.pi r r))

(setv radii [1 2 3.5])
(for [r radii]
  (print "area:" (area r) True None))
