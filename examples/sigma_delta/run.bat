@echo off
rem The example on Windows: simulates the modulator in ngspice and reads its
rem figures off the bit stream with sdfig, and korvel's spectrum of it.
rem   run.bat [OUTDIR]
rem OUTDIR (default: the current folder) gets sigma_delta.cir, clk.txt (the
rem clock), .spiceinit (the codemodel line), bits.raw (the scope's bits),
rem bits.dbfs (the spectrum per bin in dBFS), figures.csv, bits.spectrum
rem (korvel's Hann power spectrum) and ngspice.log.
rem vostrane.cm, korvel.exe and sdfig.exe are those of the folder this file
rem came in (bin and lib\ngspice, four folders up). ngspice: NGSPICE, else
rem ngspice.exe beside korvel.exe (vostrane unpacked into ngspice's folder),
rem else ngspice.exe on the PATH.
setlocal
rem Each step's failure is taken from errorlevel on the line after it, not
rem from ||, which wine's cmd runs whatever the step's result.
set "here=%~dp0"
for %%d in ("%here%..\..\..\..\..") do set "top=%%~fd"
set "bin=%top%\bin"
set "cm=%top%\lib\ngspice\vostrane.cm"
if not defined NGSPICE if exist "%bin%\ngspice.exe" set "NGSPICE=%bin%\ngspice.exe"
if not defined NGSPICE set "NGSPICE=ngspice.exe"
set "out=%~1"
if "%out%"=="" set "out=."
if not exist "%cm%" (
  echo run.bat: no vostrane.cm at %cm% 1>&2
  exit /b 2
)
if not exist "%out%\" (
  mkdir "%out%"
  if errorlevel 1 exit /b 2
)
cd /d "%out%"
if errorlevel 1 exit /b 2
copy /y "%here%sigma_delta.cir" . > nul
if errorlevel 1 exit /b 2
copy /y "%here%clk.txt" . > nul
if errorlevel 1 exit /b 2
rem ngspice reads .spiceinit in the netlist's folder, this one. It takes a
rem name with blanks in single quotes, and the line's bytes in the ANSI code
rem page, where cmd writes a file in the console's (the OEM code page): the
rem line is written in the former, so that a folder such as C:\Users\Zoë works.
set "acp="
set "oem="
for /f "tokens=3" %%c in ('reg query HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage /v ACP 2^>nul') do set "acp=%%c"
for /f "tokens=2 delims=:." %%c in ('chcp') do set "oem=%%c"
if defined acp chcp %acp% > nul 2>&1
> .spiceinit echo codemodel '%cm%'
if defined oem chcp %oem% > nul 2>&1
echo simulating 16384 clock cycles in ngspice, input -6.02 dBFS
"%NGSPICE%" -b sigma_delta.cir > ngspice.log 2>&1
if errorlevel 1 (
  type ngspice.log 1>&2
  echo run.bat: ngspice failed: see %CD%\ngspice.log 1>&2
  exit /b 1
)
rem bits 0/1 stand for -1/+1 V: a full-scale sine swings them by 0.5
echo figures of the bit stream: sdfig -r 64 -F 0.5 bits.raw
"%bin%\sdfig.exe" -r 64 -F 0.5 -o bits.dbfs bits.raw
if errorlevel 1 exit /b 1
"%bin%\sdfig.exe" -r 64 -F 0.5 -c bits.raw > figures.csv
if errorlevel 1 exit /b 1
echo korvel's Hann power spectrum of them, read back: sdfig -r 64 -F 0.5 -w Hann bits.spectrum
"%bin%\korvel.exe" -f 1e6 -w Hanning -P bits.raw > bits.spectrum
if errorlevel 1 exit /b 1
"%bin%\sdfig.exe" -r 64 -F 0.5 -w Hann bits.spectrum
if errorlevel 1 exit /b 1
echo the files are in %CD%
