# powershell completion for @NAME@
#
# Load it in the current shell:  @NAME@ completion powershell | Out-String | Invoke-Expression
# It asks the program itself for candidates: @NAME@ __complete <words...>

Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one being completed.
    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.EndOffset -lt $CursorPosition -or
            ($Element.Extent.EndOffset -eq $CursorPosition -and $WordToComplete -eq '')) {
            $Words += $Element.Extent.Text
        }
    }
    if ($WordToComplete -ne '' -and $Words.Count -gt 0 -and $Words[-1] -eq $WordToComplete) {
        $Words = $Words[0..($Words.Count - 2)]
    }
    $Program = $Words[0]
    $Rest = @()
    if ($Words.Count -gt 1) { $Rest = $Words[1..($Words.Count - 1)] }

    # Older releases drop empty arguments to native programs: quote it.
    $Current = $WordToComplete
    if ($Current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3.0' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $Current = '""'
    }
    $Out = @(& $Program __complete @Rest $Current 2>$null)
    if ($Out.Count -eq 0) { return }
    $Directive = 0
    if ($Out[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) { $Out = $Out[0..($Out.Count - 2)] } else { $Out = @() }
    }
    if (($Directive -band 1) -ne 0) { return }
    foreach ($Line in $Out) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Value = $Parts[0]
        $Desc = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Value }
        if (-not $Value.StartsWith($WordToComplete)) { continue }
        $Text = $Value
        if ($Text -match '[\s''"`$|&;(){}<>@#,]') { $Text = "'" + ($Text -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($Text, $Value, 'ParameterValue', $Desc)
    }
}
