#pragma rtGlobals=3
// Sum a wave
Function SumWave(w)
    Wave w
    Variable total = 0, i
    for (i = 0; i < numpnts(w); i += 1)
        total += w[i] * 1.5
    endfor
    print "total:", total
    return total
End
