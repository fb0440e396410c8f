// bpcheck loads Android.bp files with Soong's own module types and reports what a device build
// would reject or get wrong: unknown module types and properties, values of the wrong type,
// missing dependencies, a module built for 32-bit targets, and two modules that install the same
// file.
//
//	bpcheck SOURCE_DIR ANDROID_BP...
//
// The ANDROID_BP paths are relative to SOURCE_DIR. Libraries that the device tree provides
// (liblog, libcutils, libutils, libsqlite, libtinyxml2, libjsoncpp, libmovra-glue) are declared
// here as empty vendor-available libraries. Prints each finding and exits 1, or prints "ok" and exits 0.
package main

import (
	"fmt"
	"io/ioutil"
	"os"
	"path/filepath"
	"sort"
	"strings"

	"github.com/google/blueprint"

	"android/soong/android"
	"android/soong/cc"
	"android/soong/etc"
)

// The device tree's libraries that the checked files depend on.
var deviceLibraries = []string{"liblog", "libcutils", "libutils", "libsqlite", "libtinyxml2", "libjsoncpp", "libmovra-glue"}

func deviceTree() string {
	bp := cc.GatherRequiredDepsForTest(android.Android)
	for _, name := range deviceLibraries {
		bp += fmt.Sprintf("\ncc_library_shared {\n\tname: %q,\n\tvendor_available: true,\n}\n", name)
	}
	return bp
}

func main() {
	if len(os.Args) < 3 {
		fmt.Fprintln(os.Stderr, "usage: bpcheck SOURCE_DIR ANDROID_BP...")
		os.Exit(2)
	}
	sourceDir, files := os.Args[1], os.Args[2:]
	fs := map[string][]byte{"device/Android.bp": []byte(deviceTree())}
	for _, file := range files {
		content, err := ioutil.ReadFile(filepath.Join(sourceDir, file))
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
		fs[file] = content
	}
	buildDir, err := ioutil.TempDir("", "bpcheck")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	defer os.RemoveAll(buildDir)

	config := android.TestArchConfig(buildDir, nil, "", fs)
	ctx := cc.CreateTestContext()
	etc.RegisterPrebuiltEtcBuildComponents(ctx)
	ctx.Register(config)

	var findings []string
	report := func(errs []error) {
		for _, err := range errs {
			findings = append(findings, err.Error())
		}
	}
	_, errs := ctx.ParseFileList(".", append(files, "device/Android.bp"))
	report(errs)
	if len(errs) == 0 {
		_, errs = ctx.PrepareBuildActions(config)
		report(errs)
	}
	if len(findings) == 0 {
		findings = append(findings, checkModules(ctx, buildDir, files)...)
	}
	if len(findings) != 0 {
		for _, finding := range findings {
			fmt.Println(finding)
		}
		os.Exit(1)
	}
	fmt.Println("ok")
}

// checkModules looks at every module of the checked files, in every variant Soong made of it.
func checkModules(ctx *android.TestContext, buildDir string, files []string) []string {
	checked := map[string]bool{}
	for _, file := range files {
		checked[file] = true
	}
	var findings []string
	installedBy := map[string]string{}
	productDir := filepath.Join(buildDir, "target", "product", "test_device")
	ctx.VisitAllModules(func(m blueprint.Module) {
		module, isAndroid := m.(android.Module)
		file := ctx.BlueprintFile(m)
		if !isAndroid || !checked[file] {
			return
		}
		name := ctx.ModuleName(module)
		variant := ctx.ModuleSubDir(module)
		if module.Target().Os == android.Android && module.Target().Arch.ArchType.Multilib == "lib32" {
			findings = append(findings, fmt.Sprintf("%s: %s is built for 32-bit (%s)", file, name,
				variant))
		}
		for _, path := range module.FilesToInstall() {
			installed := strings.TrimPrefix(path.String(), productDir)
			if other, ok := installedBy[installed]; ok && other != name {
				findings = append(findings, fmt.Sprintf("%s: %s and %s both install %s", file,
					other, name, installed))
			}
			installedBy[installed] = name
		}
	})
	sort.Strings(findings)
	return findings
}
