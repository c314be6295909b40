' The word-processor side of the office layer run inside the office (see Word.cpp): the loops
' over many rows, cells and pages of a document, each in one call instead of one call per
' office operation. Cell and range names, file URLs, lengths in 1/100 mm and texts with their
' line ends are prepared by the caller.

' The layout places of the starts of rows first to last of the table named tableName (each
' the start of its first cell), in one flat array: the height, top margin and bottom margin of
' the first row's page style, then each row's page and the vertical position of the view
' cursor at its start, all lengths in 1/100 mm. The places are those of the complete layout:
' asking the view for its page count has the office lay out the whole document first (an office
' with windows lays out in the background, and a row whose cells are not yet laid out stands at
' its set height).
Function RowStarts(ByVal doc As Variant, ByVal tableName As Variant, ByVal first As Variant, _
        ByVal last As Variant) As Variant
    On Error GoTo Failed
    Dim table As Object, view As Object, cell As Object, style As Object
    Dim places() As Variant, r As Long, k As Long, pageCount As Variant
    table = doc.getTextTables().getByName(tableName)
    pageCount = doc.getCurrentController().getPropertyValue("PageCount")
    view = doc.getCurrentController().getViewCursor()
    ReDim places(2 + 2 * (last - first + 1))
    For r = first To last
        cell = table.getCellByName("A" & r)
        view.gotoRange(cell.getStart(), False)
        If r = first Then
            style = doc.getStyleFamilies().getByName("PageStyles").getByName(view.PageStyleName)
            places(0) = style.Height
            places(1) = style.TopMargin
            places(2) = style.BottomMargin
        End If
        k = 3 + 2 * (r - first)
        places(k) = view.getPage()
        places(k + 1) = view.getPosition().Y
    Next r
    RowStarts = places
    Exit Function
Failed:
    RowStarts = BasicFailure("RowStarts")
End Function

' Whether name is one of names.
Function WordNameIn(ByVal name As String, ByVal names As Variant) As Boolean
    Dim i As Long
    For i = LBound(names) To UBound(names)
        If names(i) = name Then
            WordNameIn = True
            Exit Function
        End If
    Next i
    WordNameIn = False
End Function

' Inserts the file at url at the collapsed cursor c, which stands at the start of the body's
' last paragraph (empty); the table the file brought in (the last new one), or Null. A file
' that starts with a table leaves the paragraph it went into split, an empty paragraph above
' the table: the table takes its place and its page break.
Function WordInsertAtEnd(ByVal doc As Variant, ByVal body As Variant, ByVal tables As Variant, _
        ByVal c As Variant, ByVal url As String) As Variant
    Dim before As Object, above As Object, t As Object, e As Object, paragraph As Object
    Dim inserted As Variant, names As Variant, first As Boolean, n As Long
    Dim breakType As Variant, pageDesc As Variant
    Dim noArgs() As New com.sun.star.beans.PropertyValue
    c.setString("")
    before = body.createTextCursorByRange(c.getStart())
    first = Not before.goLeft(1, False)
    names = tables.getElementNames()
    c.insertDocumentFromURL(url, noArgs())
    inserted = Null
    For n = tables.getCount() - 1 To 0 Step -1
        t = tables.getByIndex(n)
        If Not WordNameIn(t.getName(), names) Then
            inserted = t
            Exit For
        End If
    Next n
    WordInsertAtEnd = inserted
    If IsNull(inserted) Then Exit Function
    If first Then
        above = body.createTextCursorByRange(body.getStart())
    Else
        above = before
        If Not above.gotoNextParagraph(False) Then Exit Function
    End If
    e = above.createEnumeration()
    If Not e.hasMoreElements() Then Exit Function
    paragraph = e.nextElement()
    If Not paragraph.supportsService("com.sun.star.text.Paragraph") Then Exit Function
    If paragraph.getString() <> "" Then Exit Function
    breakType = paragraph.BreakType
    pageDesc = paragraph.PageDescName
    paragraph.dispose()
    inserted.BreakType = breakType
    If Not IsEmpty(pageDesc) And Not IsNull(pageDesc) Then
        If pageDesc <> "" Then inserted.PageDescName = pageDesc
    End If
End Function

' Rows a table gains and their contents, w = Array(row, count, runs, lines, heightRow, height):
' count copies of row `row` above it; runs, Array(Array(range name, font size), ...); lines,
' Array(Array(range name of one row, Array(texts)), ...); and row heightRow (none when 0) made
' exactly height high. One row's range at a time: a block of many rows takes the office much
' longer.
Sub WordWriteRows(ByVal table As Variant, ByVal w As Variant)
    Dim run As Variant, line As Variant, row As Object
    If w(1) > 0 Then table.getRows().insertByIndex(w(0) - 1, w(1))
    For Each run In w(2)
        table.getCellRangeByName(run(0)).CharHeight = run(1)
    Next run
    For Each line In w(3)
        table.getCellRangeByName(line(0)).setDataArray(Array(line(1)))
    Next line
    If w(4) > 0 Then
        row = table.getRows().getByIndex(w(4) - 1)
        row.IsAutoHeight = False
        row.Height = w(5)
    End If
End Sub

' WordWriteRows on the table named tableName.
Function WriteRows(ByVal doc As Variant, ByVal tableName As Variant, ByVal w As Variant) As Variant
    On Error GoTo Failed
    WordWriteRows(doc.getTextTables().getByName(tableName), w)
    WriteRows = True
    Exit Function
Failed:
    WriteRows = BasicFailure("WriteRows")
End Function

' Appends pages at the end of the document, each Array(url, newPage, cells, rows). newPage:
' after a page break (else at the end of the document as it stands); both need an empty last
' paragraph. The page's file is inserted there, then in its table (the last one the file
' brought in): cells, Array(Array(cell name, font size or 0 to keep the font, text), ...),
' each its size first and then its text; then rows as WordWriteRows takes them.
' The names of the pages' tables, in order; when a page cannot be written the list ends with
' a number instead of its name: 1 when the document does not end with an empty paragraph, 2
' when its file brought no table (a Long: an array of Integers alone reaches the caller as a
' sequence it does not read).
Function AppendPages(ByVal doc As Variant, ByVal pages As Variant) As Variant
    On Error GoTo Failed
    Dim body As Object, tables As Object, c As Object, cell As Object, cc As Object
    Dim table As Variant, page As Variant, w As Variant, done() As Variant
    Dim p As Long, i As Long
    body = doc.getText()
    tables = doc.getTextTables()
    ReDim done(UBound(pages))
    For p = 0 To UBound(pages)
        page = pages(p)
        c = body.createTextCursor()
        c.gotoEnd(False)
        If Not c.isStartOfParagraph() Then
            done(p) = CLng(1)
            ReDim Preserve done(p)
            AppendPages = done
            Exit Function
        End If
        If page(1) Then
            body.insertControlCharacter(c, com.sun.star.text.ControlCharacter.PARAGRAPH_BREAK, False)
            c.BreakType = com.sun.star.style.BreakType.PAGE_BEFORE
        End If
        table = WordInsertAtEnd(doc, body, tables, c, page(0))
        If IsNull(table) Then
            done(p) = CLng(2)
            ReDim Preserve done(p)
            AppendPages = done
            Exit Function
        End If
        For Each w In page(2)
            cell = table.getCellByName(w(0))
            If w(1) = 0 Then
                cell.setString(w(2))
            Else
                cc = cell.createTextCursorByRange(cell)
                cc.CharHeight = w(1)
                cc.setString(w(2))
            End If
        Next w
        WordWriteRows(table, page(3))
        done(p) = table.getName()
    Next p
    AppendPages = done
    Exit Function
Failed:
    AppendPages = BasicFailure("AppendPages")
End Function
