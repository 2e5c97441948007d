xquery version "3.1";
(: Titles of cheap books :)
declare variable $max := 30.5;
for $b in doc("books.xml")//book
where $b/price < $max
order by $b/title
return <title count="{count($b/author)}">{ data($b/title) }</title>
