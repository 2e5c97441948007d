⍝ Average of a vector
avg ← {(+/⍵)÷≢⍵}
data ← 3 1 4 1 5 9 2.5
avg data
'Mean: ',⍕avg data
:If 0<≢data
    ⎕←'non-empty'
:EndIf
