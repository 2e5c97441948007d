// Friends of friends
MATCH (p:Person {name: 'Alice'})-[:KNOWS]->(f)-[:KNOWS]->(fof)
WHERE fof <> p AND fof.age > 30
RETURN fof.name AS name, count(*) AS n
ORDER BY n DESC
LIMIT 10;
CREATE (:City {name: "Paris", population: 2.1});
