' Greeting module
Imports System
Module Program
    Sub Main()
        Dim count As Integer = 3
        For i As Integer = 1 To count
            Console.WriteLine("Hello ""VB"" " & i)
        Next
        If count > 2 AndAlso True Then Console.WriteLine(1.5)
    End Sub
End Module
