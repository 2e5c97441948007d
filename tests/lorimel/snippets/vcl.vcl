vcl 4.1;
# Cache policy
backend default { .host = "127.0.0.1"; .port = "8080"; }

sub vcl_recv {
    if (req.url ~ "^/admin") {
        return (pass);
    }
    // strip cookies
    unset req.http.Cookie;
}
sub vcl_backend_response { set beresp.ttl = 5m; }
