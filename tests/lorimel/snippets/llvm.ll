; A tiny LLVM IR module
@.str = private constant [6 x i8] c"hello\00"

define i32 @add(i32 %a, i32 %b) {
entry:
  %sum = add nsw i32 %a, %b
  %cmp = icmp sgt i32 %sum, 42
  br i1 %cmp, label %big, label %small
big:
  ret i32 %sum
small:
  ret i32 0
}
