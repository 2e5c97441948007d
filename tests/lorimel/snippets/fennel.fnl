;; Fennel greets
(fn greet [name]
  (print (.. "Hello, " name "!")))

(local names [:alice :bob])
(each [_ n (ipairs names)]
  (greet n))
(let [x 42 y 1.5] (print (+ x y) true nil))
