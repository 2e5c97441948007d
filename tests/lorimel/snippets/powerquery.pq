// Load and filter sales
let
    Source = Csv.Document(File.Contents("sales.csv"), [Delimiter = ","]),
    Typed = Table.TransformColumnTypes(Source, {{"Amount", type number}}),
    /* keep big sales */
    Big = Table.SelectRows(Typed, each [Amount] > 100.5),
    #"Renamed" = Table.RenameColumns(Big, {{"Amount", "Total"}})
in
    if true then #"Renamed" else null
