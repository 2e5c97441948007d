package authz

import rego.v1

# Admins may do anything
default allow := false

allow if {
    input.user.role == "admin"
}

allow if {
    some perm in data.permissions[input.user.name]
    perm.action == input.action
    count(perm.scopes) > 0
}
