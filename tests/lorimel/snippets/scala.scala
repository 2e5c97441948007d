package demo

import scala.collection.mutable

/** Word counts. */
object WordCount {
  case class Entry(word: String, count: Int)

  def count(lines: Seq[String]): Map[String, Int] = {
    val m = mutable.Map.empty[String, Int]
    for (l <- lines; w <- l.split("\\s+") if w.nonEmpty) m(w) = m.getOrElse(w, 0) + 1
    m.toMap
  }

  def main(args: Array[String]): Unit = {
    // show the result
    val total = count(Seq("a b", "b")).values.sum
    println(s"total: $total, ratio ${total * 1.5}")
  }
}
