// Detect a sample family
import "pe"

rule Demo_Sample : malware
{
    meta:
        author = "analyst"
        version = 2
    strings:
        $a = "evil" nocase
        $b = { 4D 5A ?? 00 }
        $c = /https?:\/\/[a-z]+/
    condition:
        pe.is_pe and any of them and filesize < 200KB
}
