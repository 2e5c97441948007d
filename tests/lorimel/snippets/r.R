# Summarise a data set
library(dplyr)

scores <- c(90, 85.5, NA, 77L)
df <- data.frame(name = c("a", "b", "c", "d"), score = scores)

top <- function(x, n = 2) {
  x <- x[!is.na(x)]
  if (length(x) == 0) return(NULL)
  head(sort(x, decreasing = TRUE), n)
}

result <- df %>% filter(score > 80) |> nrow()
cat("Top:", top(scores), "\n", sep = " ")
