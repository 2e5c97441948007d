# Simple statistics
module Stats

export mean2

"""
    mean2(xs)

Mean of a vector.
"""
function mean2(xs::Vector{Float64})::Float64
    isempty(xs) && return NaN
    s = 0.0
    for x in xs
        s += x
    end
    return s / length(xs)
end

struct Point
    x::Int
    y::Int
end

@show mean2([1.0, 2.5, 3e2])
println("point: $(Point(1, 2)) done", 'c', :sym, 0x1F)
end
