' The spreadsheet layer's batch operations, run inside the office: each routine does a whole
' loop of sheet operations in one call from the workstation. The sheet is given by its index
' (from 0), rows by their numbers (from 1), cells and ranges by their addresses ("A7:J7").

' Copies the range at address, contents and formats, into the times blocks of rows right below
' it, as the office's own range copy (the clipboard is left alone): blocks of copies made so far
' are copied again, so that n copies take about log2(n) range copies. Returns the copies made.
Function CopyDown(ByVal doc As Variant, ByVal sheetIndex As Variant, ByVal address As Variant, _
                  ByVal times As Variant) As Variant
    On Error GoTo Failed
    Dim sheet As Object, a As Object, height As Long, blocks As Long, done As Long, count As Long
    Dim source As New com.sun.star.table.CellRangeAddress
    Dim target As New com.sun.star.table.CellAddress
    sheet = doc.getSheets().getByIndex(sheetIndex)
    a = sheet.getCellRangeByName(address).getRangeAddress()
    height = a.EndRow - a.StartRow + 1
    blocks = times + 1
    ' The office would copy nothing below its last row, and say nothing.
    If (times < 0) Or (a.StartRow + blocks * height > sheet.getRows().getCount()) Then Err.Raise 9
    done = 1
    source.Sheet = a.Sheet
    source.StartColumn = a.StartColumn
    source.EndColumn = a.EndColumn
    source.StartRow = a.StartRow
    target.Sheet = a.Sheet
    target.Column = a.StartColumn
    Do While done < blocks
        count = done
        If blocks - done < count Then count = blocks - done
        source.EndRow = a.StartRow + count * height - 1
        target.Row = a.StartRow + done * height
        sheet.copyRange(target, source)
        done = done + count
    Loop
    CopyDown = blocks - 1
    Exit Function
Failed:
    CopyDown = BasicFailure("CopyDown")
End Function

' Copies the range at address, contents and formats, with its top left cell at the cell at
' targetAddress. Returns the target's row number.
Function CopyTo(ByVal doc As Variant, ByVal sheetIndex As Variant, ByVal address As Variant, _
                ByVal targetAddress As Variant) As Variant
    On Error GoTo Failed
    Dim sheet As Object, a As Object, t As Object
    Dim target As New com.sun.star.table.CellAddress
    sheet = doc.getSheets().getByIndex(sheetIndex)
    a = sheet.getCellRangeByName(address).getRangeAddress()
    t = sheet.getCellRangeByName(targetAddress).getRangeAddress()
    ' The office would copy nothing past its last row or column, and say nothing.
    If (t.StartRow + a.EndRow - a.StartRow >= sheet.getRows().getCount()) _
       Or (t.StartColumn + a.EndColumn - a.StartColumn >= sheet.getColumns().getCount()) Then Err.Raise 9
    target.Sheet = t.Sheet
    target.Column = t.StartColumn
    target.Row = t.StartRow
    sheet.copyRange(target, a)
    CopyTo = t.StartRow + 1
    Exit Function
Failed:
    CopyTo = BasicFailure("CopyTo")
End Function

' Inserts count whole rows above row first; the rows from first on move down. Returns count.
Function InsertRows(ByVal doc As Variant, ByVal sheetIndex As Variant, ByVal first As Variant, _
                    ByVal count As Variant) As Variant
    On Error GoTo Failed
    Dim sheet As Object
    sheet = doc.getSheets().getByIndex(sheetIndex)
    If (first < 1) Or (count < 1) Then Err.Raise 9
    sheet.getRows().insertByIndex(first - 1, count)
    InsertRows = count
    Exit Function
Failed:
    InsertRows = BasicFailure("InsertRows")
End Function

' Writes values(i) into the cell at addresses(i), in that order: a text as the cell's text, a
' number as its value. Returns the number of cells written.
Function SetCells(ByVal doc As Variant, ByVal sheetIndex As Variant, ByVal addresses As Variant, _
                  ByVal values As Variant) As Variant
    On Error GoTo Failed
    Dim sheet As Object, cell As Object, i As Long
    sheet = doc.getSheets().getByIndex(sheetIndex)
    If UBound(addresses) <> UBound(values) Then Err.Raise 9
    For i = 0 To UBound(addresses)
        cell = sheet.getCellRangeByName(addresses(i)).getCellByPosition(0, 0)
        If VarType(values(i)) = 8 Then
            cell.setString(values(i))
        Else
            cell.setValue(values(i))
        End If
    Next i
    SetCells = UBound(addresses) + 1
    Exit Function
Failed:
    SetCells = BasicFailure("SetCells")
End Function

' Whether each cell of the first row of the range at address is empty (no value, text or
' formula), from its left on.
Function CellsEmpty(ByVal doc As Variant, ByVal sheetIndex As Variant, ByVal address As Variant) As Variant
    On Error GoTo Failed
    Dim range As Object, a As Object, blank() As Variant, c As Long
    range = doc.getSheets().getByIndex(sheetIndex).getCellRangeByName(address)
    a = range.getRangeAddress()
    ReDim blank(a.EndColumn - a.StartColumn)
    For c = 0 To a.EndColumn - a.StartColumn
        blank(c) = (range.getCellByPosition(c, 0).getType() = com.sun.star.table.CellContentType.EMPTY)
    Next c
    CellsEmpty = blank
    Exit Function
Failed:
    CellsEmpty = BasicFailure("CellsEmpty")
End Function
