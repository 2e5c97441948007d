;; Word frequencies
(ns demo.core
  (:require [clojure.string :as str]))

(defn frequencies-of
  "Counts the words of a text."
  [text]
  (->> (str/split (str/lower-case text) #"\s+")
       (remove str/blank?)
       frequencies))

(def sample "a b a")
(let [m (frequencies-of sample)]
  (println (get m "a" 0) :done 3.5 nil \a))
