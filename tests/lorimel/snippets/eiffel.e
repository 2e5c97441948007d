-- A greeting class
class
    HELLO
create
    make
feature
    make
        local
            n: INTEGER
        do
            n := 42
            print ("Hello, Eiffel " + n.out + "%N")
        end
end
