
-- Monthly totals
CREATE TABLE orders (
    id SERIAL PRIMARY KEY,
    customer VARCHAR(80) NOT NULL,
    total NUMERIC(10, 2) DEFAULT 0.00,
    created_at TIMESTAMP
);

/* report */
SELECT customer, COUNT(*) AS n, SUM(total) AS revenue
FROM orders o
WHERE created_at >= '2024-01-01' AND customer LIKE 'A%'
GROUP BY customer
HAVING SUM(total) > 100
ORDER BY revenue DESC
LIMIT 10;

UPDATE orders SET total = total * 1.1 WHERE id IN (1, 2, 3) AND note IS NULL;
