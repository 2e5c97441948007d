-- Recent orders per customer
CREATE TABLE orders (
    id serial PRIMARY KEY,
    customer text NOT NULL,
    total numeric(10, 2) DEFAULT 0.0,
    data jsonb
);
SELECT customer, count(*) AS n, sum(total)::int
FROM orders
WHERE data->>'status' = 'it''s paid' AND id > $1
GROUP BY customer;
CREATE FUNCTION one() RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql;
