// User service
namespace java com.example

struct User {
  1: required i64 id,
  2: optional string name = "anon",
  3: double score = 1.5,
}

service Users {
  User get(1: i64 id) throws (1: NotFound nf),
  oneway void ping(),
}
