# Log large HTTP replies
@load base/protocols/http
module Demo;
export { const limit: count = 1000 &redef; }
event http_reply(c: connection, version: string, code: count, reason: string)
    {
    if ( code >= 500 )
        print fmt("server error %d from %s", code, c$id$resp_h);
    }
