# Janet example
(defn greet [name]
  (print "Hello, " name "!"))

(def names @["alice" "bob"])
(each n names (greet n))
(let [x 42 y 1.5]
  (printf "%d %f %q" x y :keyword))
(if true nil false)
