-- Service configuration
let Service = { name : Text, replicas : Natural }

let mk = \(name : Text) -> { name, replicas = 3 } : Service

{- list of services -}
in  [ mk "api", mk "web" ] # [ { name = "db ${"x"}", replicas = 1 } ]
